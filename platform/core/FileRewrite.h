// Rewriting a file the user owns, such as an audio file whose tags change, as its owner
// set it up: a file without write permission (or without any write bit, which holds even
// for root) is refused, a symbolic link is followed to the file it names, and the file
// keeps its mode, owner, group and hard links.
//
// The new content goes into a private temporary file beside the target. Commit renames
// it over the target, so a crash or a full disk never leaves half a file; a file with more
// than one hard link, or one whose owner or group the process cannot give the new file,
// instead gets the new content copied into it (its space reserved first), so every name
// and the owner stay with it.
#pragma once
#include "platform/core/PendingFile.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

// The messages every tag writer shows for a file it may not rewrite.
inline constexpr const char* kRewriteCantOpen = "Can't open the file.";
inline constexpr const char* kRewriteCantWrite = "Can't write the file.";

// nullptr when the file at path (links followed) may be rewritten; otherwise the message:
// kRewriteCantOpen when it cannot be found or is no regular file, kRewriteCantWrite when
// the user may not write it or it has no write bit at all.
const char* RewriteRefusal(const std::string& path);

class CFileRewrite {
public:
    CFileRewrite() = default;
    ~CFileRewrite();  // an uncommitted rewrite is abandoned
    CFileRewrite(const CFileRewrite&) = delete;
    CFileRewrite& operator=(const CFileRewrite&) = delete;

    // Checks the file (RewriteRefusal), resolves links and makes the temporary file.
    // False with Error() set; nothing is changed then.
    bool Begin(const std::string& path);
    // The file that is rewritten: path with its links resolved.
    const std::string& Target() const { return m_target; }
    // The target's size when Begin looked at it.
    off_t OriginalSize() const { return m_size; }

    // Appends to the new content.
    bool Write(const void* data, std::size_t size);
    // The temporary file's descriptor, for writers that write it themselves.
    int Fd() const { return m_fd; }

    // Puts the new content in place of the target's. False with Error() set and the target
    // unchanged; the temporary file is gone either way.
    bool Commit();
    // Drops the new content.
    void Abandon();

    // What failed: one of the two messages above, or the system's reason.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why);
    bool CopyIntoTarget(off_t size);

    std::string m_target;
    CPendingFile m_temp;
    std::string m_error;
    int m_fd = -1;
    off_t m_size = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    mode_t m_mode = 0;
    nlink_t m_links = 1;
};
