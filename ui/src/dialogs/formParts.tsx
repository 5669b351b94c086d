import type { InputHTMLAttributes, ReactNode } from "react";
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

export interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "id" | "onChange"> {
  id: string;
  label: ReactNode;
  hint?: ReactNode;
  onValue(value: string): void;
}

// A labelled one-line input. Addresses, names and credentials are typed here, so the
// engine offers no remembered values unless the caller asks for them.
export function TextField({ label, hint, onValue, ...input }: TextFieldProps) {
  return (
    <Field label={label} htmlFor={input.id} hint={hint}>
      <input type="text" autoComplete="off" {...input} onChange={(event) => onValue(event.target.value)} />
    </Field>
  );
}

export interface SelectOption<T extends string> {
  value: T;
  label: ReactNode;
}

export interface SelectFieldProps<T extends string> {
  id: string;
  name?: string;
  label: ReactNode;
  value: T;
  options: readonly SelectOption<T>[];
  onValue(value: T): void;
}

// A labelled list; the values given are the only ones it can hand back.
export function SelectField<T extends string>({ id, name, label, value, options, onValue }: SelectFieldProps<T>) {
  return (
    <Field label={label} htmlFor={id}>
      <select id={id} name={name} value={value} onChange={(event) => onValue(event.target.value as T)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function FieldRow(props: { children: ReactNode }) {
  return <div className="form-row-two">{props.children}</div>;
}

// `detail`, when given, is a second line under the message (the core's own reason).
// `inRegion`: a live region around it reads it out, so it is no alert of its own.
export function InlineError(props: { message: string | null | undefined; detail?: string | null; inRegion?: boolean }) {
  if (!props.message) return null;
  return (
    <p className="inline-error" role={props.inRegion ? undefined : "alert"}>
      {props.detail ? <strong className="inline-error-title">{props.message}</strong> : props.message}
      {props.detail ? <span className="inline-error-detail">{props.detail}</span> : null}
    </p>
  );
}

// A button that waits while an action runs stays focusable: a disabled one would drop the
// keyboard focus to the page. It is marked aria-disabled and a press does nothing.
export function busyButton(busy: boolean, onClick: () => void) {
  return {
    "aria-disabled": busy || undefined,
    onClick: () => {
      if (!busy) onClick();
    },
  };
}

// `busy` waits as above; `disabled` is for a button that has nothing to act on.
export function SecondaryButton(props: { busy?: boolean; disabled?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      className="button button-secondary"
      disabled={props.disabled}
      {...busyButton(props.busy ?? false, props.onClick)}
    >
      {props.children}
    </button>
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
