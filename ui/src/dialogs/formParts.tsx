import type { ReactNode } from "react";
import "./dialogs.css";

// The pieces every dialog's contents are made of (RTSP, ONVIF, settings, feedback).

export function Field(props: { label: ReactNode; htmlFor: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="form-field">
      <label htmlFor={props.htmlFor}>{props.label}</label>
      {props.children}
      {props.hint ? <p className="modal-helper">{props.hint}</p> : null}
    </div>
  );
}

export function FieldRow(props: { children: ReactNode }) {
  return <div className="form-row-two">{props.children}</div>;
}

export function InlineError(props: { message: string | null | undefined }) {
  if (!props.message) return null;
  return (
    <p className="inline-error" role="alert">
      {props.message}
    </p>
  );
}

export function Helper(props: { children: ReactNode }) {
  return <p className="modal-helper">{props.children}</p>;
}

// A switch row: title and note on the left, the switch on the right.
export function SwitchRow(props: {
  id: string;
  title: ReactNode;
  note?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange(next: boolean): void;
}) {
  const { id, title, note, checked, disabled, onChange } = props;
  return (
    <div className="switch-row">
      <div className="switch-row-text">
        <span id={`${id}-label`} className="switch-row-title">
          {title}
        </span>
        {note ? <span className="modal-helper">{note}</span> : null}
      </div>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={`${id}-label`}
        disabled={disabled}
        className={checked ? "toggle-switch toggle-switch-active" : "toggle-switch"}
        onClick={() => onChange(!checked)}
      >
        <span className="toggle-thumb" aria-hidden="true" />
      </button>
    </div>
  );
}
