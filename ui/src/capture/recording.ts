// INTERFACE STUB: the page's one recording (filled in by the controller's change).
export type FinishReason = "manual" | "auto-limit" | "disconnect" | "workflow-complete";
export async function handleToggleRecording(): Promise<void> {}
export async function finishRecording(_reason: FinishReason): Promise<void> {}
export function resetRecordingRuntime(): void {}
