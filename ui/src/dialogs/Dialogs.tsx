// INTERFACE STUB: the RTSP, ONVIF, settings and feedback dialogs, each mounted only
// while its open flag is set (filled in by the dialogs' change).
export function Dialogs() {
  return null;
}
