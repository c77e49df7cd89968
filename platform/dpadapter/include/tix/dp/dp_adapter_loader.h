#ifndef TIX_DP_DP_ADAPTER_LOADER_H
#define TIX_DP_DP_ADAPTER_LOADER_H

// The loader of the data-plane buffer adapter, linked by the tools. Its
// DpAdapterLoadLib (declared in tix/dp/dp_adapter.h) opens the adapter library
// and forwards to the library's own DpAdapterLoadLib; DpAdapterReleaseLib
// releases and closes it. Load returns -ENOENT when the library cannot be
// opened or lacks the entry points, else what the library returns. A failed
// load leaves nothing open, so the next call tries again.
//
// The library is the file named by TIX_DPADAPTER_LIB, else
// libtixplat_dpadapter.so in the directory of the loader itself.

#include <string>

#include "tix/dp/dp_adapter.h"

namespace tix {
namespace dp {

// The path the next load opens.
std::string AdapterLibraryPath();

// Sets the adapter library's test switches (null: defaults). Opens the
// library for that and keeps it open, so the switches hold for the rest of
// the process. False when the library cannot be opened.
bool SetAdapterTestKnobs(const DpAdapterTestKnobs* knobs);
// Buffers the adapter allocated and not yet freed; -1 when the library cannot
// be opened.
std::int64_t AdapterLiveBuffers();

}  // namespace dp
}  // namespace tix

#endif
