#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class CEarlierCopies;
struct CEarlierCopy;
class CFileRecordArray;
class CTargetFolder;

// The links of one pair's unchanged files whose own names are sure to be free, made ahead of the
// run's thread: one thread opens (and so checks) their earlier copies, the run's thread writes their
// lines, and another thread gives each copy its name once its line is in the manifest. Links into one
// folder are made one at a time by the kernel; the checks, the lines and the rows go on beside them.
// The run's thread takes each record in turn, in record order; whatever was not linked ahead (its
// copy could not be opened, its line not written, its link failed) comes back to it as it would have
// without this, and the linking thread stops at the first link that fails.
class CLinkAhead {
public:
    struct CItem {
        std::size_t index;  // of the record in the pair
        const CEarlierCopy* earlier;
        std::string name;  // the record's own name
    };
    // Writes the lines of these links (record index, earlier copy) in one write; false when it
    // could not.
    using NoteLines = std::function<bool(const std::vector<std::pair<std::size_t, const CEarlierCopy*>>&)>;

    // The records of `plan` (their earlier copies; null: to be copied) from `from` on whose own names
    // are sure to be free.
    static std::vector<CItem> ItemsOf(const CFileRecordArray& records,
                                      const std::vector<const CEarlierCopy*>& plan, std::size_t from,
                                      const std::function<bool(std::size_t)>& sureToBeFree);

    // `items` in record order. `earlier` opens the copies (from another thread); `folder` is the type
    // folder the links are made in. Both outlive this.
    CLinkAhead(CEarlierCopies& earlier, const CTargetFolder& folder, std::vector<CItem> items,
               NoteLines noteLines);
    ~CLinkAhead();
    CLinkAhead(const CLinkAhead&) = delete;
    CLinkAhead& operator=(const CLinkAhead&) = delete;

    struct CTaken {
        bool tried = false;   // the record is one of the items: its copy was opened ahead
        bool linked = false;  // it got its own name, its line written before
        int fd = -1;          // else the earlier copy, open, now the caller's (-1: it could not be)
        bool noted = false;   // its line is written already
    };
    // On the run's thread, once per record in record order. Writes the lines of copies opened since.
    CTaken Take(std::size_t index);
    // No more links: returns once both threads have ended. Links made already stay made.
    void Stop();
    // After Stop: whether record `index`, not taken yet, was linked ahead.
    bool LinkedAhead(std::size_t index);
    // After Stop: the same for any record, without moving on to it.
    bool WasLinked(std::size_t index);

private:
    void Opener();
    void Linker();
    // Writes the lines of the copies opened and not yet noted; called with the lock held.
    void NoteOpened(std::unique_lock<std::mutex>& lock);
    // The position of record `index` among the items, from the cursor on; -1 when it is none.
    std::ptrdiff_t Find(std::size_t index);

    struct CState {
        int fd = -1;
        bool noteOk = false;
        bool linked = false;
    };
    CEarlierCopies& m_earlier;
    const CTargetFolder& m_folder;
    std::vector<CItem> m_items;
    std::vector<CState> m_state;
    NoteLines m_noteLines;
    const std::size_t m_openAhead;  // the most copies open ahead of the record in hand
    std::vector<std::pair<std::size_t, const CEarlierCopy*>> m_lines;  // the run's thread's, for NoteOpened

    std::mutex m_lock;
    std::condition_variable m_openerCv, m_linkerCv, m_mainCv;
    std::size_t m_cursor = 0;  // the next item the run's thread takes
    std::size_t m_opened = 0;
    std::size_t m_noted = 0;
    std::size_t m_linked = 0;  // items the linking thread is done with
    std::size_t m_closed = 0;  // items whose linked copies the opening thread has closed
    bool m_stop = false;
    bool m_linkFailed = false;
    bool m_openerWaits = false, m_linkerWaits = false, m_mainWaits = false;
    std::size_t m_wantOpened = 0, m_wantLinked = 0;
    std::thread m_opener, m_linker;
};
