// INTERFACE STUB: the page's key handling (filled in by the controller's change).
// App calls useWorkspaceShortcuts() once; it gathers its options from the stores.
export function useWorkspaceShortcuts(): void {}
