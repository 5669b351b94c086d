// A connect in progress per source: a second connect of the same source while the
// first runs does nothing (a double click opens one session). A disconnect meanwhile
// cancels it: the connect then closes what it opened and writes nothing.
export interface PendingConnect {
  cancelled: boolean;
}
const pendingConnects = new Map<string, PendingConnect>();

export function isConnecting(sourceId: string): boolean {
  return pendingConnects.has(sourceId);
}

export function beginConnect(sourceId: string): PendingConnect | null {
  if (pendingConnects.has(sourceId)) return null;
  const pending = { cancelled: false };
  pendingConnects.set(sourceId, pending);
  return pending;
}

export function endConnect(sourceId: string, pending: PendingConnect): void {
  if (pendingConnects.get(sourceId) === pending) pendingConnects.delete(sourceId);
}

export function cancelConnect(sourceId: string): void {
  const pending = pendingConnects.get(sourceId);
  if (!pending) return;
  pending.cancelled = true;
  pendingConnects.delete(sourceId);
}

// Thrown inside a connect once it was cancelled: it closes what it opened and writes
// nothing.
export class ConnectCancelled extends Error {}

export function stopIfCancelled(pending: PendingConnect): void {
  if (pending.cancelled) throw new ConnectCancelled();
}
