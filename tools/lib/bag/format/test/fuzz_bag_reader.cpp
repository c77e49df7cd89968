// libFuzzer entry: the bytes are a bag file, read as finished, as unfinished
// and for its summary, with every payload fetched.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "ara/vandu/common/log/logging.h"
#include "tix/tixbag/tix_bag_file.h"
#include "tix/tixbag/tix_event_info_serialize.h"
#include "tix/tixbag/tix_view.h"

using namespace tix::tixbag;

namespace {

// The process id in the name keeps fuzzing processes that run side by side from overwriting each
// other's input.
struct Scratch {
    std::string path = "/tmp/fuzz_bag_reader." + std::to_string(getpid()) + ".bag";
    ~Scratch() { unlink(path.c_str()); }
};

// The static is built on the first call, so one path serves every input of the process and the
// file is unlinked at normal exit.
const std::string& Path() {
    static const Scratch scratch;
    return scratch.path;
}

void ReadAll(TixBagFile& bag) {
    TixView view;
    view.AddQuery(bag, 0, UINT64_MAX);
    view.Size();
    int n = 0;
    // The cap of 4096 entries bounds the time one input can take, however many messages its index
    // claims.
    for (auto it = view.Begin(); !it.IsEnd() && n < 4096; it.Increase(), ++n) {
        TixBuffer buf;
        (void)it.Value()->WriteMsg(buf, 0);
        TixBuffer part;
        (void)it.Value()->WriteMsg(part, 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ara::vandu::common::log::LogManager::GetInstance().SetSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(Path().c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    // An empty input still gets a file, because "wb" has already cut the previous input to zero
    // length.
    if (size != 0) {
        std::fwrite(data, 1, size, f);
    }
    // Closing flushes the buffered bytes, which must happen before the readers open the file by
    // name.
    std::fclose(f);
    {
        // Each pass has its own TixBagFile in its own scope, so no reader state carries over.
        TixBagFile bag;
        if (bag.OpenRead(Path()) == 0) {
            ReadAll(bag);
        }
    }
    {
        TixBagFile bag;
        if (bag.OpenReadActiveFile(Path()) == 0) {
            ReadAll(bag);
        }
    }
    {
        TixBagFile bag;
        BagFileHeadInfo info;
        info.path = Path();
        (void)bag.GetFileHeaderInfo(info);
    }
    // The event info decoders get the raw input directly, so they are reached even when the bytes
    // are no readable bag.
    for (std::uint32_t v : {100U, 170U, 230U, 270U}) {
        TixEventInfoSerialize dds;
        (void)dds.SetSerializeData(data, static_cast<std::uint32_t>(size), v);
        TixSOMEIPEventInfoSerialize someip;
        (void)someip.SetSerializeData(ara::core::Span<const std::uint8_t>(data, size), v);
    }
    return 0;
}
