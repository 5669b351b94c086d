import type { KeyboardEvent } from "react";
import type { PreviewMode } from "../bridge/types";
import { useI18n } from "../i18n/I18nProvider";
import { pickPreviewLook, type PreviewLook } from "../stores/previewStore";
import type { RecordingState } from "../stores/recordingStore";
import type { SlotViewModel } from "./slots";
import { PreviewStage } from "./PreviewStage";

type SlotHandler = (index: number) => void;

export interface WorkspaceSlotsProps extends PreviewLook {
  layoutMode: number;
  slots: SlotViewModel[];
  // The start-up lists have not come yet: empty slots say so.
  loading?: boolean;
  previewMode: PreviewMode;
  recordingState: RecordingState;
  recordingDurationSec: number;
  // A scheduled start is waiting: the record button cancels it.
  recordingScheduled?: boolean;
  recordingKept?: boolean;
  // The source the recording (starting, running or stopping) belongs to; unknown, the
  // active slot's is taken.
  recordingSource?: { id: string; name: string } | null;
  fullscreenSlotIndex: number | null;
  onSelectSlot?: SlotHandler;
  onDisconnectSlot?: SlotHandler;
  onRetrySlot?: SlotHandler;
  onTakeSnapshotSlot?: SlotHandler;
  onToggleRecordingSlot?: SlotHandler;
  onToggleFullscreenSlot?: SlotHandler;
  onToggleModeSlot?: SlotHandler;
  onOpenCameraSettings?(): void;
}

// Binds a slot handler to one index; a missing handler stays missing, so the stage
// disables its button.
function bind(handler: SlotHandler | undefined, index: number): (() => void) | undefined {
  return handler ? () => handler(index) : undefined;
}

// Enter or Space on a slot itself (not on one of its buttons) chooses it; on the slot
// already chosen they are the capture and full-screen keys (see keymap.ts).
function choosesSlot(event: KeyboardEvent<HTMLDivElement>): boolean {
  return event.target === event.currentTarget && (event.key === "Enter" || event.key === " " || event.key === "Spacebar");
}

export function WorkspaceSlots(props: WorkspaceSlotsProps) {
  const { t } = useI18n();
  return (
    <div
      className={`workspace-slots workspace-slots-layout-${props.layoutMode}`}
      role="group"
      aria-label={t("workspace.slotsLabel")}
    >
      {props.slots.map((slot) => {
        const i = slot.index;
        // The recording's chip, clock and stop belong to the slot of the camera it
        // records; the other slots' record buttons name that camera.
        const owner = props.recordingSource ?? null;
        const own = owner ? slot.source?.id === owner.id : slot.isActive;
        const inProgress = props.recordingState === "starting" || props.recordingState === "recording" || props.recordingState === "stopping";
        const recordingState = own ? props.recordingState : "idle";
        const recordingElsewhere = !own && owner && inProgress ? { name: owner.name, state: props.recordingState } : null;
        const slotName = t("workspace.slotLabel", { index: i + 1 });
        return (
          // Each slot is one Tab stop named by its source, so the keyboard can choose the
          // slot the picker fills. Focus alone does not choose it: Tab and Shift+Tab pass
          // over the slots on their way to the top bar and the gallery.
          <div
            key={`workspace-slot-${i}`}
            className={slot.isActive ? "workspace-slot workspace-slot-active" : "workspace-slot"}
            data-slot-index={i}
            role="group"
            tabIndex={0}
            aria-label={slot.source?.name || t("workspace.slotEmptyLabel", { index: i + 1 })}
            aria-current={slot.isActive ? "true" : undefined}
            onMouseDown={() => props.onSelectSlot?.(i)}
            onKeyDown={(event) => {
              if (slot.isActive || !choosesSlot(event)) return;
              event.preventDefault();
              props.onSelectSlot?.(i);
            }}
          >
            <PreviewStage
              embedded
              previewState={slot.previewState}
              previewMode={props.previewMode}
              sourceName={slot.source?.name || slotName}
              hasSelectedSource={slot.source !== null}
              loading={props.loading}
              {...pickPreviewLook(props)}
              previewFrameSrc={slot.previewHandle?.firstFrameDataUrl ?? null}
              previewStreamUrl={slot.previewHandle?.streamUrl ?? null}
              previewStream={slot.previewStream}
              previewErrorCode={slot.lastError?.code ?? null}
              previewErrorMessage={slot.lastError?.message ?? null}
              recordingState={recordingState}
              recordingDurationSec={own ? props.recordingDurationSec : 0}
              recordingScheduled={own && props.recordingScheduled === true}
              recordingKept={props.recordingKept === true}
              recordingElsewhere={recordingElsewhere}
              isPreviewFullscreen={props.fullscreenSlotIndex === i}
              onRetryConnection={bind(props.onRetrySlot, i)}
              onClosePreview={bind(props.onDisconnectSlot, i)}
              onTakeSnapshot={bind(props.onTakeSnapshotSlot, i)}
              onToggleRecording={bind(props.onToggleRecordingSlot, i)}
              onToggleFullscreen={bind(props.onToggleFullscreenSlot, i)}
              onToggleMode={bind(props.onToggleModeSlot, i)}
              onOpenCameraSettings={props.onOpenCameraSettings}
            />
          </div>
        );
      })}
    </div>
  );
}
