import type { ESLint } from "eslint";

export function readLayers(readme: string): string[][];
export const layersPlugin: ESLint.Plugin;
