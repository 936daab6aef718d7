// The batch's memory on Windows: the heap and the threads as the system keeps them.
#include "tools/system/batch_memory.h"

namespace tenvora::tools {

void StartAgainWithoutStackCache(char**) {}

void TuneMemoryForABatch() {}

}  // namespace tenvora::tools
