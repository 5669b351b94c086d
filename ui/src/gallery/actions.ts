// INTERFACE STUB: the App's media handlers (filled in by the gallery's change).
export async function handleOpenMedia(_path: string): Promise<void> {}
export async function handleRevealInFinder(_path: string): Promise<void> {}
export async function handleDeleteMedia(_path: string): Promise<void> {}
