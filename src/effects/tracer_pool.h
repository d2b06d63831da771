#pragma once
// The tracer's ways of sharing rows, pieces and staged jobs among threads,
// all on the process-wide pool: the calling thread takes part, idle workers
// sleep, and a call made from inside parallel work runs inline on its thread.
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::effects::tracer {

// The threads a job posted now would run on, the calling one included: the
// process's thread count, or 1 inside parallel work (where jobs run inline).
int threadsTakingPart();

// Calls fn over half-open ranges covering 0 … rows − 1 exactly once and
// returns when all have finished; about four ranges a thread. When a range
// throws, ranges not yet begun are skipped and the first exception is
// rethrown here once the others have returned.
void runRanges(int rows, const std::function<void(int first, int last)>& fn);

// Calls f(y) for every y of 0 … rows − 1, each range in increasing order.
void parallelRows(int rows, const std::function<void(int y)>& f);

// One stage of a staged job: run(i) for every piece i of 0 … pieces − 1.
struct Stage {
  int pieces = 0;
  std::function<void(int piece)> run;
};

// Runs the stages in order as one job of the pool, so the workers wake once
// for all of them: the pieces of a stage are shared among the threads taking
// part, and no piece of a stage starts before every piece of the stages
// before it has finished. When a piece throws, the later stages are skipped
// and the first exception is rethrown here once every thread has left the job.
void runStages(const std::vector<Stage>& stages);

// The range of chunk i when `rows` rows are cut into `chunks` pieces.
inline void chunkRange(int rows, int chunks, int i, int& first, int& last) {
  first = int(std::int64_t(rows) * i / chunks);
  last = int(std::int64_t(rows) * (i + 1) / chunks);
}

} // namespace tarn::effects::tracer
