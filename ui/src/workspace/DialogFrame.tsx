import type { ReactNode, Ref } from "react";

export type DialogKind = "rtsp" | "media-info" | "media-confirm" | "feedback" | "settings";

export interface DialogFrameProps {
  // Sets the panel's width class `modal-panel-{kind}`; none keeps the default width.
  kind?: DialogKind;
  // Id of the heading that labels the dialog.
  labelledBy: string;
  eyebrow?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  closeLabel: string;
  // The dialog's cancel: a click on the backdrop and the header's close button.
  onCancel(): void;
  // Attached to the panel (the focus trap's reference).
  panelRef?: Ref<HTMLDivElement>;
  footer?: ReactNode;
  children?: ReactNode;
}

// The frame every dialog of the page shares: backdrop, panel, header with close button,
// body and an optional footer. Clicks inside the panel never reach the backdrop.
export function DialogFrame(props: DialogFrameProps) {
  const { kind, labelledBy, eyebrow, title, subtitle, closeLabel, onCancel, panelRef, footer, children } = props;
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div
        ref={panelRef}
        className={kind ? `modal-panel modal-panel-${kind}` : "modal-panel"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="modal-header">
          <div className="modal-heading">
            {eyebrow ? <p className="modal-eyebrow">{eyebrow}</p> : null}
            <h2 id={labelledBy}>{title}</h2>
            {subtitle ? <p className="modal-subtitle">{subtitle}</p> : null}
          </div>
          <button type="button" className="icon-button" aria-label={closeLabel} title={closeLabel} onClick={onCancel}>
            <span className="icon-close" aria-hidden="true" />
          </button>
        </header>
        <div className="modal-body">{children}</div>
        {footer ? <footer className="modal-footer">{footer}</footer> : null}
      </div>
    </div>
  );
}
