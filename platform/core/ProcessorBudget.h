// One count of the processors for the whole process. A conversion holds one while its
// thread decodes and encodes; helper threads work only in those left free, so however
// many jobs run, together they keep to UsableProcessors().
#pragma once

// Counts one more processor in use, free or not: the work it stands for runs anyway.
void HoldProcessor();
// Counts one more in use only when one is free; never waits.
bool TakeFreeProcessor();
// Gives back one taken either way.
void ReturnProcessor();
// Processors not counted in use now.
int FreeProcessors();
// Processors counted in use now (above UsableProcessors() when held ones are).
int ProcessorsInUse();
