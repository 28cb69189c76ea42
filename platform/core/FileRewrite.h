// Replacing a file the user owns, such as an audio file whose tags change or one a
// conversion overwrites, as its owner set it up: a file without write permission (or
// without any write bit, which holds even for root) is refused, a symbolic link is
// followed to the file it names, and the file keeps its mode, owner, group, hard links,
// ACLs and extended attributes.
//
// The new content goes into a pending file beside the target (the folder's leftovers are
// cleaned first). Commit renames it over the target, so a crash or a full disk never
// leaves half a file, and only while the target's name still belongs to the file that
// was read. Where a rename would lose something, the new content is instead copied into
// the file itself once it is whole (its space reserved first): a file with more than one
// hard link, one whose owner or group the process cannot give the new file, one whose
// extended attributes cannot all be set on it, and a file in a folder the user cannot
// write (its new content then waits in the temporary folder). The old content is copied
// aside (CFileBackup) before that write begins, so a write cut short, even by a kill,
// is undone and the file shows its old content or its new one, whole.
#pragma once
#include "platform/core/PendingFile.h"

#include <sys/types.h>

#include <cstddef>
#include <string>

// The messages every tag writer shows for a file it may not or could not rewrite;
// kRewriteCantWrite is followed by the system's reason.
inline constexpr const char* kRewriteCantOpen = "Can't open the file.";
inline constexpr const char* kRewriteCantWrite = "Can't write the file.";

// kRewriteCantWrite with the reason for the system's error err.
std::string RewriteWriteError(int err);
// True for the messages above, with or without a reason.
bool IsRewriteMessage(const std::string& message);

// Empty when the file at path (links followed) may be rewritten; otherwise the message:
// kRewriteCantOpen when it cannot be found or is no regular file, RewriteWriteError when
// the user may not write it or it has no write bit at all.
std::string RewriteRefusal(const std::string& path);

class CFileRewrite {
public:
    CFileRewrite() = default;
    ~CFileRewrite();  // an uncommitted rewrite is abandoned
    CFileRewrite(const CFileRewrite&) = delete;
    CFileRewrite& operator=(const CFileRewrite&) = delete;

    // Checks the file (RewriteRefusal), resolves links, cleans the folder of leftovers
    // through `sweep` (else through one sweep for the process) and makes the file for
    // the new content. False with Error() set; nothing is changed then.
    bool Begin(const std::string& path, CLeftoverSweep* sweep = nullptr);
    // The same for new content already written: `content`, a pending file made for path.
    // It is this rewrite's from now on, and goes with it when it fails.
    bool Begin(const std::string& path, CPendingFile&& content);
    // The file that is rewritten: path with its links resolved.
    const std::string& Target() const { return m_target; }
    // The target's size when Begin looked at it.
    off_t OriginalSize() const { return m_size; }

    // Appends to the new content.
    bool Write(const void* data, std::size_t size);
    // The new content's descriptor, and a path that opens it, for writers that write it
    // themselves. -1 and empty when there is none.
    int Fd() const { return m_fd; }
    const std::string& Path() const { return m_temp.Path(); }

    // Puts the new content in place of the target's. False with Error() set and the target
    // unchanged, also when another file has taken the target's name meanwhile; the
    // temporary file is gone either way.
    bool Commit();
    // Drops the new content.
    void Abandon();

    // What failed: kRewriteCantOpen, or kRewriteCantWrite with the reason.
    const std::string& Error() const { return m_error; }
    // Its reason alone, for messages that name the file themselves.
    std::string Reason() const;

private:
    bool Start(const std::string& path);
    bool Fail(const std::string& why, int err);
    bool FailWith(int err);  // kRewriteCantWrite with err's reason
    bool Dress(bool& inPlace);
    bool CopyIntoTarget(off_t size);
    bool StillTarget(const struct stat& st);
    bool CopyAttributes();

    std::string m_target;
    CPendingFile m_temp;
    std::string m_error;
    int m_errno = 0;       // the system's error behind m_error; 0 when another file took the name
    int m_fd = -1;
    off_t m_size = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    mode_t m_mode = 0;
    nlink_t m_links = 1;
    bool m_inPlace = false;  // the folder cannot take a new file
};

// Tests only: a write into the file itself stops dead, as a kill would stop it, after the
// step given: the old content kept aside, the room reserved, half the new content
// written, all of it written and synced. NONE: never.
enum class INPLACE_STEP { NONE, KEPT, RESERVED, HALF, SYNCED };
void StopInPlaceWritesAfter(INPLACE_STEP step);
