// Replacing the comment header of an existing Ogg Vorbis file without touching its audio.
#pragma once
#include <functional>
#include <string>
#include <vector>

// One comment entry, "NAME=value", byte for byte.
using VorbisCommentList = std::vector<std::string>;

// The comment header packet: vendor string, then the entries.
std::string BuildVorbisCommentPacket(const std::string& vendor, const VorbisCommentList& entries);

// Rewrites the file's first Vorbis stream with the comments that `edit` makes from the
// present ones; the vendor string and every header other than the comments are kept.
// The headers are paged afresh and every later page is copied as it is (only the page
// numbers of that stream move, with their checksums, when the header takes a different
// number of pages). The file is rewritten through CFileRewrite.
// Returns false with *error set to the message when anything fails; the file is then unchanged.
bool RewriteVorbisComments(const std::string& path,
                           const std::function<VorbisCommentList(const VorbisCommentList&)>& edit,
                           std::string* error);
