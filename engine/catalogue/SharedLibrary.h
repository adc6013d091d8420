#pragma once

#include <string>

// A shared library loaded while the program runs, for a part that few users need (the catalogue on
// a server): linking it would make every start of the program load it and everything it depends
// on. The library stays loaded until the process ends, so what was found in it stays valid.
class CSharedLibrary {
public:
    // Loads `file`, looked for as the dynamic linker looks for a library it links. ok() tells
    // whether it could be; Reason() then says why not.
    explicit CSharedLibrary(const std::string& file);
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    bool ok() const { return m_handle != nullptr; }
    const std::string& Reason() const { return m_reason; }

    // Sets `function` to the library's function `name`; false, with the reason kept for Reason(),
    // when the library was not loaded or holds no such function.
    template <class F>
    bool Find(const char* name, F& function) {
        void* address = Address(name);
        function = reinterpret_cast<F>(address);
        return address != nullptr;
    }

private:
    void* Address(const char* name);

    std::string m_file;
    void* m_handle = nullptr;
    std::string m_reason;
};
