#include "engine/catalogue/SharedLibrary.h"

#include <dlfcn.h>

namespace {

std::string LoaderMessage() {
    const char* message = ::dlerror();
    return message ? std::string(message) : std::string("no reason given");
}

}  // namespace

CSharedLibrary::CSharedLibrary(const std::string& file) : m_file(file) {
    // Bound at once, so a library that lacks something it needs fails here and not at a call.
    m_handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) m_reason = file + " cannot be loaded (" + LoaderMessage() + ")";
}

void* CSharedLibrary::Address(const char* name) {
    if (m_handle == nullptr) return nullptr;
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (address == nullptr) m_reason = m_file + " has no function " + name;
    return address;
}
