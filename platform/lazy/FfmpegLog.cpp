// Where FFmpeg is linked at start (no lazy opening), its log is set as soon as the
// program starts; LazyLibs.cpp does the same when the libraries are first opened.
extern "C" {
#include <libavutil/log.h>
}

namespace {

// Its warnings (a format guessed with a low score, say) would otherwise fill standard
// error on every file; our messages say what matters.
[[maybe_unused]] const bool g_quiet = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
}();

}  // namespace
