// Files this program makes beside the name they are for (a conversion output, the new
// content of a rewritten file), so that nobody ever sees one half-made under a real name
// and nothing but such a file is ever cleaned up.
//
// Where the file system allows, the file has no name at all (O_TMPFILE) until it is
// whole: a killed process leaves nothing. Elsewhere it gets a hidden name,
// ".<name>.tunemill-<pid>.<random><.ext>", is held under an exclusive lock while it is
// pending, and is listed in a per-user record (host, boot, device, inode, path) before
// anyone could find it there. RemoveLeftoverFiles removes only a recorded file of this
// machine and boot that nobody holds. The same record lists the copies of old content
// (CFileBackup) kept while a file is written in place, with the file they belong to.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

enum class PLACE_RESULT { PLACED, EXISTS, FAILED };

class CPendingFile {
public:
    CPendingFile();
    ~CPendingFile();  // a file not given its name yet goes
    CPendingFile(CPendingFile&& other) noexcept;
    CPendingFile& operator=(CPendingFile&& other) noexcept;

    // A new empty file, open for reading and writing, in the folder of `name` (the
    // folder of the pending file `name` is, when it is one) or in `folder` when given,
    // with `mode` before the umask. False with errno set.
    bool Create(const std::string& name, mode_t mode, const std::string& folder = {});
    bool IsOpen() const;
    int Fd() const;
    // A path that opens the file while it is pending: "/proc/self/fd/N" for an unnamed
    // file, else its hidden name. The real name's extension is not in it.
    const std::string& Path() const;
    bool IsHidden() const;

    // Gives the file the name target without replacing anything: EXISTS when something
    // has that name (the file stays pending), FAILED with errno set for any other refusal.
    PLACE_RESULT Place(const std::string& target);
    // Puts the file in place of target, whatever has that name. When target is another
    // pending file's Path(), that file takes this content and stays pending. False with
    // errno set, the file still pending.
    bool Replace(const std::string& target);
    // Removes the pending file; false when there was none.
    bool Discard();
    // For a name on another file system: the content and mode go into a new pending file
    // in the folder of `name`, which takes this one's place. False with errno set, this
    // one unchanged.
    bool Move(const std::string& name);

    struct STATE;  // known only to the implementation

private:
    std::shared_ptr<STATE> m_p;
};

// Copies the first `size` bytes of the file open as `from` into the one open as `to`, at
// the same places. 0, or the system's error (EIO when `from` is shorter).
int CopyFileData(int from, int to, off_t size);
// Whether path is the Path() of a pending file of this process.
bool IsPendingFile(const std::string& path);
// The name the pending file whose Path() is path was made for; empty for any other path.
std::string PendingFileName(const std::string& path);
// Whether a file name has the form of a hidden pending file, and the process it names.
bool ParseHiddenFileName(const std::string& name, pid_t& pid);
// Removes what pending files of ours left in folder: recorded here, made on this machine
// since it started, still the very file (device and inode, where the file system keeps
// inode numbers), held by nobody, and not one `spare` names. A backup (CFileBackup) in
// folder or of a file in folder that nobody holds first puts its content back where the
// write into its file was cut, unless the file has changed since. Returns how many went.
int RemoveLeftoverFiles(const std::string& folder, const std::function<bool(const std::string&)>& spare = {});
// A copy of a file's content, kept while the file itself is written, so that a write cut
// short is undone: by Restore, or after a kill or a crash by the next RemoveLeftoverFiles
// of the folder of the copy or of the file. The copy is a hidden file, locked while kept.
class CFileBackup {
public:
    CFileBackup() = default;
    ~CFileBackup();  // a copy still kept stays for RemoveLeftoverFiles
    CFileBackup(const CFileBackup&) = delete;
    CFileBackup& operator=(const CFileBackup&) = delete;

    // Copies the file open as fd, named target, into folder, syncs the copy and records
    // it with what the file is now and the size newSize the write gives it. False with
    // errno set; nothing is kept then.
    bool Keep(int fd, const std::string& target, const std::string& folder, off_t newSize);
    // The write is whole and synced: the copy goes.
    void Drop();
    // The write failed: the old content goes back into the file open as fd, and the copy
    // goes. False with errno set when that fails; the copy stays then.
    bool Restore(int fd);
    // Lets go of the copy, as a killed process does; it stays recorded.
    void Leave();

private:
    int m_fd = -1;
    std::string m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    off_t m_size = 0;
    std::int64_t m_mtime = 0;
};

// Puts back the old content of every file of this machine whose write into it was cut
// (as RemoveLeftoverFiles does for one folder), wherever it is. Returns how many backups
// were done with.
int SettleCutWrites();
// Removes leftovers (RemoveLeftoverFiles) from each folder the first time it is asked
// to, sparing what `spare` names. Safe from any thread.
class CLeftoverSweep {
public:
    explicit CLeftoverSweep(std::function<bool(const std::string&)> spare = {}) : m_spare(std::move(spare)) {}
    void Clean(const std::string& folder);

private:
    std::function<bool(const std::string&)> m_spare;
    std::mutex m_mutex;
    std::set<std::string> m_done;
};

// Tests only: make every new pending file under a hidden name, as on a file system that
// cannot make unnamed files.
void UseHiddenPendingFiles(bool hidden);
