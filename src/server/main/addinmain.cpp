// The server task's add-in entry: the start-up main() of the platform calls
// it once per process with the module handle and the process's arguments,
// and the process ends when it returns.
#include <malloc.h>

#include "platform/startup/addin.h"
#include "server/task.h"

namespace {

// Blocks up to this size come from the heap, and the heap keeps up to this
// much free memory at its top, instead of glibc's defaults (128 KiB, raised
// only as large blocks are freed). A memo's conversion allocates and frees
// buffers of tens to hundreds of KiB (the rendered body, its part items,
// the database's records); with the defaults each of them was mapped or
// the heap top given back and faulted in again, memo after memo. Larger
// blocks (a large attachment) are still mapped and given back whole.
constexpr int kHeapBlockLimit = 4 << 20;
constexpr int kHeapTopKept = 16 << 20;

}  // namespace

qv::STATUS AddInMain(void* /*module*/, int argc, char* argv[]) {
  mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
  mallopt(M_TRIM_THRESHOLD, kHeapTopKept);
  return qv::QVRunTask(argc, argv);
}
