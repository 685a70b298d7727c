export declare const ROUND_LIMIT_MS: number;

export interface BenchRun {
  name: string;
  ms: number;
}

export declare function resultsJson(runs: readonly BenchRun[]): {
  benchmarks: { name: string; run_name: string; run_type: "iteration"; real_time: number; time_unit: "ms" }[];
};

export declare function benchResults(
  file: string,
  dir?: string,
): { add(name: string, ms: number): void; write(): string | null };

export declare function withinLimit<T>(promise: Promise<T>, what: string, ms?: number): Promise<T>;

export declare function median(xs: readonly number[]): number;

export declare function spread(ours: readonly number[], plain: readonly number[]): string;
