import type { FormEvent, ReactNode } from "react";
import { useFocusTrap } from "./useFocusTrap";
import { useI18n } from "../i18n/I18nProvider";
import { busyButton } from "./formParts";

export type DialogKind = "rtsp" | "media-info" | "media-confirm" | "feedback" | "settings";

export interface DialogFrameProps {
  // Sets the panel's width class `modal-panel-{kind}`; none keeps the default width.
  kind?: DialogKind;
  // Id of the heading that labels the dialog.
  labelledBy: string;
  eyebrow?: ReactNode;
  title: ReactNode;
  subtitle?: ReactNode;
  // The dialog's cancel: a click on the backdrop, the header's close button and Escape.
  onCancel(): void;
  footer?: ReactNode;
  children?: ReactNode;
}

// The frame every dialog of the page shares: backdrop, panel, header with close button,
// body and an optional footer. Clicks inside the panel never reach the backdrop. Focus
// moves into the panel, stays there while it is open and goes back to the control that
// opened it.
export function DialogFrame(props: DialogFrameProps) {
  const { kind, labelledBy, eyebrow, title, subtitle, onCancel, footer, children } = props;
  const { t } = useI18n();
  const panelRef = useFocusTrap(true, onCancel);
  const closeLabel = t("common.close");
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onCancel()}>
      <div
        ref={panelRef}
        className={kind ? `modal-panel modal-panel-${kind}` : "modal-panel"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        // A click on the panel's text keeps the focus inside it.
        tabIndex={-1}
        onMouseDown={(event) => event.stopPropagation()}
      >
        <header className="modal-header">
          <div className="modal-heading">
            {eyebrow ? <p className="modal-eyebrow">{eyebrow}</p> : null}
            <h2 id={labelledBy}>{title}</h2>
            {subtitle ? <p className="modal-subtitle">{subtitle}</p> : null}
          </div>
          <button type="button" className="icon-button" title={closeLabel} onClick={onCancel}>
            <span className="icon-close" aria-hidden="true" />
          </button>
        </header>
        <div className="modal-body">{children}</div>
        {footer ? <footer className="modal-footer">{footer}</footer> : null}
      </div>
    </div>
  );
}

export interface FormDialogProps {
  // Also names the heading `{kind}-modal-title` and the form `{kind}-modal-form`.
  kind: "rtsp" | "feedback" | "settings";
  eyebrow: ReactNode;
  title: ReactNode;
  subtitle: ReactNode;
  submitLabel: string;
  // The submit waits and reads "Loading".
  busy: boolean;
  // Where another control's work makes the dialog wait: the submit reads
  // "Loading" only while its own work runs.
  submitting?: boolean;
  // An extra class of the form beside `modal-form`.
  formClass?: string;
  onClose(): void;
  onSubmit(event: FormEvent): void;
  children: ReactNode;
}

// A dialog made of one form: Cancel closes it, the footer's submit button sends the form.
export function FormDialog(props: FormDialogProps) {
  const { kind, busy, formClass, onClose } = props;
  const { t } = useI18n();
  const formId = `${kind}-modal-form`;
  const footer = (
    <>
      <button type="button" className="button button-secondary" onClick={onClose}>
        {t("common.cancel")}
      </button>
      {/* Waits aria-disabled, keeping the focus; the form ignores a submit meanwhile. */}
      <button type="submit" form={formId} className="button button-primary" aria-disabled={busy || undefined}>
        {(props.submitting ?? busy) ? t("common.loading") : props.submitLabel}
      </button>
    </>
  );
  return (
    <DialogFrame
      kind={kind}
      labelledBy={`${kind}-modal-title`}
      eyebrow={props.eyebrow}
      title={props.title}
      subtitle={props.subtitle}
      onCancel={onClose}
      footer={footer}
    >
      <form id={formId} className={formClass ? `modal-form ${formClass}` : "modal-form"} onSubmit={(event) => {
          if (!busy) props.onSubmit(event);
          else event.preventDefault();
        }}
        noValidate
      >
        {props.children}
      </form>
    </DialogFrame>
  );
}

export interface ConfirmDialogProps {
  labelledBy: string;
  title: ReactNode;
  confirmLabel: string;
  // The confirmed action is running: both buttons wait and the backdrop does not cancel.
  running?: boolean;
  onCancel(): void;
  onConfirm(): void;
  children: ReactNode;
}

// A question before something that cannot be undone: Cancel (focused first), or the red
// confirm button.
export function ConfirmDialog(props: ConfirmDialogProps) {
  const { running = false, onCancel } = props;
  const { t } = useI18n();
  return (
    <DialogFrame
      kind="media-confirm"
      labelledBy={props.labelledBy}
      title={props.title}
      onCancel={() => {
        if (!running) onCancel();
      }}
      footer={
        <>
          <button type="button" className="button button-secondary" {...busyButton(running, onCancel)} autoFocus>
            {t("common.cancel")}
          </button>
          <button type="button" className="button button-danger" {...busyButton(running, props.onConfirm)}>
            {props.confirmLabel}
          </button>
        </>
      }
    >
      {props.children}
    </DialogFrame>
  );
}
