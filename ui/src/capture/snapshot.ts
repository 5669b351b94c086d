// INTERFACE STUB: snapshot of the current source (filled in by the controller's change).
export async function handleTakeSnapshot(): Promise<void> {}
