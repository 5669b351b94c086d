// INTERFACE STUB: the preview's view toggles (filled in by the controller's change).
export async function handleTogglePreviewMode(): Promise<void> {}
export function handleToggleGuideGrid(_enabled: boolean): void {}
export function handleToggleCrosshair(_enabled: boolean): void {}
export async function handleToggleMirror(_enabled: boolean): Promise<void> {}
export function handleAdjustBrightness(_value: number): void {}
export function handleAdjustContrast(_value: number): void {}
export function handleAdjustSaturation(_value: number): void {}
