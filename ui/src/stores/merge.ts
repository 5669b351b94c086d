// Shallow merge that notifies only when a named field really changes; a nested
// object in the patch replaces the old one whole.
export function changes<T extends object>(state: T, patch: Partial<T>): Partial<T> | T {
  for (const key of Object.keys(patch) as (keyof T)[]) {
    if (!Object.is(state[key], patch[key])) return patch;
  }
  return state;
}
