#pragma once
// Independent dispatches of one encoder run as one piece of parallel work.
//
// Each dispatch handed to the threads on its own costs a hand-off and a wait
// for its last piece; small ones (the passes of a small picture) cost more in
// those than in their work. Dispatches recorded between the two marks run
// side by side, their pieces taken by the threads in turn, as long as none
// writes memory that another of them reads or writes; one that does starts
// a new run after the earlier ones are done, so the results are always
// those of one dispatch after another. A command other than a dispatch ends
// the side-by-side runs.
namespace tarn::gpu::cpu {

class CommandEncoder;

void beginSideBySide(CommandEncoder& encoder);
void endSideBySide(CommandEncoder& encoder);

} // namespace tarn::gpu::cpu
