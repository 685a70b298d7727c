// Timing of work shorter than the page's clock step: the clock counts in tenths of a millisecond,
// so each timing runs enough passes to take some milliseconds and gives one pass's share.

/** Milliseconds of one pass, `reps` timings of it, sorted. */
export function passTimes(pass: () => void, reps: number): number[] {
  const timed = (passes: number) => {
    const t0 = performance.now();
    for (let p = 0; p < passes; p++) pass();
    return performance.now() - t0;
  };
  let passes = 1;
  while (timed(passes) < 5) passes *= 2;
  const times: number[] = [];
  for (let i = 0; i < reps; i++) times.push(timed(passes) / passes);
  return times.sort((a, b) => a - b);
}
