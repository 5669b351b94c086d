// The store's set as one slice sees it: a write of that slice's own fields, so a slice
// cannot change another's.
export type SliceSet<S> = (write: (state: S) => S | Partial<S>) => void;
