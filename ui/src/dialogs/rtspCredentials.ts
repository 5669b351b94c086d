import { splitRtspAddress, type SplitRtspAddress } from "../workspace/rtspAddress";

export interface TypedCredentials {
  username: string;
  password: string;
}

// The RTSP dialog's address rule: the URL without the credentials written into it,
// and the credentials to use, typed ones winning over those of the URL.
export function splitRtspCredentials(text: string, typed: TypedCredentials): SplitRtspAddress {
  return splitRtspAddress(text, typed);
}
