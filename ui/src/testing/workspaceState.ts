import { changes } from "../stores/merge";
import { useWorkspaceStore, type WorkspaceFields } from "../workspace/workspaceStore";

// Sets up the workspace for a test in one write, heard only when some field really
// changed. The page itself changes it only through its slices' operations.
export function patchWorkspace(patch: Partial<WorkspaceFields>): void {
  useWorkspaceStore.setState((state) => changes(state, patch));
}
