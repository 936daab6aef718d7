// Fault injection for the module's own allocations: the module allocates every object with
// `new (std::nothrow)`, which a test program linking this file replaces with a version that
// can be told to fail.
#pragma once

namespace tenvora::testing_support {

// Makes the n-th nothrow allocation from now answer null (1 = the next one); 0 turns it off.
void FailNthModuleAllocation(int n);
// Whether an armed failure has yet to come.
bool ModuleAllocationFailurePending();

}  // namespace tenvora::testing_support
