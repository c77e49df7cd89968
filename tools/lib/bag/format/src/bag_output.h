#ifndef TIX_TIXBAG_SRC_BAG_OUTPUT_H
#define TIX_TIXBAG_SRC_BAG_OUTPUT_H

// Output files of extraction and repair: the directory is resolved, the last
// name never is, so a link planted at an output name is never followed. An
// existing output is never replaced: a bag named by mistake stays as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tix/base/atomic_file.h"
#include "tix/tixbag/detail/bag_common.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_view.h"
#include "tix/tools/tix_common.h"
#include "tix/tools/tix_log.h"

namespace tix {
namespace tixbag {
namespace bagoutput {

// `path` with its directory made canonical and its last name as given; empty
// when the directory does not resolve or there is no last name.
inline std::string OutputPath(const std::string& path) {
    const std::string dir = TixCommon::GetFolderPath(path);
    const std::string name = TixCommon::GetFileName(path);
    if (dir.empty() || name.empty() || name == "." || name == "..") {
        return std::string();
    }
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Why the folder of `path` cannot take an output (OutputPath gave nothing):
// the system's reason for the folder as named, or what it is instead.
inline std::string FolderRefusal(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        return "the folder '" + folder + "' cannot be used: " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return "'" + folder + "' is not a folder";
    }
    return "'" + path + "' names no file in the folder '" + folder + "'";
}

// Why there may be no output at `path`: something is there (a link is not
// followed), or the name cannot be looked at; empty when it is free.
inline std::string OutputTaken(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : "'" + path + "': " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return "'" + path + "' is not replaced: it is a symbolic link";
    }
    if (!S_ISREG(st.st_mode)) {
        return "'" + path + "' is not replaced: it is not a regular file";
    }
    if (st.st_uid != geteuid()) {
        return "'" + path + "' is not replaced: it belongs to another user (uid " +
               std::to_string(st.st_uid) + ")";
    }
    return "'" + path + "' exists and is not replaced";
}

// Creates the temporary "<final>.active" (O_CREAT|O_EXCL|O_NOFOLLOW, 0600)
// for a final name that is free; `why` tells a failure.
inline bool CreateTemp(base::AtomicFile& file, const std::string& finalPath, std::string* why) {
    *why = OutputTaken(finalPath);
    if (!why->empty()) {
        return false;
    }
    base::AtomicFileOptions options;
    options.finalName = base::FinalNamePolicy::kNoReplace;
    const base::AtomicFileStatus status = file.Open(finalPath, options);
    if (status != base::AtomicFileStatus::kOk) {
        *why = "'" + finalPath + ".active': " + base::AtomicFileStatusText(status) + " (" +
               std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Syncs the temporary file and renames it to its final name, never over an
// entry that appeared there meanwhile.
inline bool PlaceOutput(base::AtomicFile& file, std::string* why) {
    const base::AtomicFileStatus status = file.Commit();
    if (status == base::AtomicFileStatus::kFinalExists) {
        *why = "'" + file.FinalPath() + "' exists and is not replaced";
        return false;
    }
    if (status != base::AtomicFileStatus::kOk) {
        *why = std::string(base::AtomicFileStatusText(status)) + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// Gives `out` the record times of the recording `source` holds, for a copy
// whose messages run from `first` to `last`. Times the source lacks (older
// versions, or the stop of an unfinished file) come from the messages; the
// second clock then keeps its offset from the real one.
inline void CarryRecordTimes(const TixBagFile& source, bool unfinished, std::uint64_t first,
                             std::uint64_t last, TixBagFile& out) {
    const std::uint64_t startReal =
        source.GetRecordStartRealTime() != 0 ? source.GetRecordStartRealTime() : first;
    const std::uint64_t startVirtual =
        source.GetRecordStartVirtualTime() != 0 ? source.GetRecordStartVirtualTime() : startReal;
    std::uint64_t stopReal = source.GetRecordStopRealTime();
    std::uint64_t stopVirtual = source.GetRecordStopVirtualTime();
    if (unfinished || stopReal == 0) {
        stopReal = last > startReal ? last : startReal;
        stopVirtual = startVirtual + (stopReal - startReal);
    } else if (stopVirtual == 0) {
        stopVirtual = stopReal;
    }
    out.SetRecordTimes(startReal, startVirtual, stopReal, stopVirtual);
}

// The message of a record as the output writes it again: the connection's
// type definitions and serialization settings are kept.
inline EventMsg MessageOf(const TixMsgEntity& entity) {
    const Connection& c = entity.GetConnection();
    EventMsg msg;
    msg.recordingEvent_ = entity.GetRecordingEvent();
    msg.eventName_ = entity.GetEvent();
    msg.dataType_ = entity.GetDataType();
    msg.msgDef_ = c.msgDef;
    msg.driverType_ = c.driverType;
    msg.ddsEventInfo_ = c.eventInfo.ddsEventInfo;
    msg.someipEventInfo_ = c.eventInfo.someipEventInfo;
    msg.serializeConfig_ = c.serializeConfig;
    return msg;
}

// The canonical name of the output file, empty (with the error) when it
// cannot be reached.
inline std::string ReachableOutput(const TixBagFile& out) {
    const std::string file = bagcommon::GetCanonicalPath(out.GetFileName());
    if (file.empty() || access(file.c_str(), F_OK) != 0) {
        TixLog::Error() << "Cannot access file '" << out.GetFileName() << "'";
        return std::string();
    }
    return file;
}

// Never written altered: a message whose payload cannot be read whole is
// left out, with a warning. True when it is.
inline bool LeftOutUnreadable(bool whole, std::uint64_t time, const std::string& event) {
    if (whole) {
        return false;
    }
    TixLog::Warn() << "Message left out, its payload cannot be read whole[time=" << time
                   << ", event=" << event << "]";
    return true;
}

}  // namespace bagoutput
}  // namespace tixbag
}  // namespace tix

#endif
