import type { AppError } from "./types";

export function makeAppError(code: string, message: string): AppError {
  return { code, message, retryable: true };
}

export function isPlatformError(value: unknown): value is Error {
  if (value instanceof Error) return true;
  return typeof DOMException !== "undefined" && value instanceof DOMException;
}

// Any failure becomes an AppError shape with the operation's default code and text
// filling whatever the failure does not carry itself.
export function normalizeAppError(error: unknown, code: string, message: string): AppError {
  if (typeof error === "object" && error !== null) {
    const record = error as { code?: unknown; message?: unknown };
    if (typeof record.code === "string" || typeof record.message === "string") {
      return {
        code: typeof record.code === "string" ? record.code : code,
        message: typeof record.message === "string" ? record.message : message,
        retryable: true,
      };
    }
  }
  if (isPlatformError(error)) {
    return { code, message: error.message, retryable: true };
  }
  return { code, message, retryable: true };
}

// Name and message of a platform failure, as the log lines and error texts write it.
export function describeFailure(error: unknown): string | null {
  if (isPlatformError(error)) {
    return `${error.name}: ${error.message}`;
  }
  return null;
}
