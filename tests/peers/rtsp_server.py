#!/usr/bin/python3
"""A real RTSP server for the tests: GStreamer's RTSP server serving a moving
test pattern (H.264) on 127.0.0.1.

Run it with the system /usr/bin/python3 (it needs python3-gi and
gir1.2-gst-rtsp-server-1.0). It binds a free port (or --port), then prints one
line `READY rtsp://127.0.0.1:<port><mount>` on standard output and serves
until it is killed or its standard input closes. With --resize it prints
`RESIZED` when the picture size changes.

  --auth USER:PASS   require basic authentication (others get 401); may be
                     given more than once, each pair is let in
  --mount PATH       mount point (default /test)
  --size WxH         picture size (default 320x240)
  --fps N[/D]        frame rate, a whole number or a fraction (default 15)
  --resize-after S   S seconds after the first client's stream began, switch to
                     --resize: every client's stream then, and every later one from its start
  --resize WxH       the picture size from then on (a camera whose settings changed)
  --udp-only         offer UDP transports only (a TCP request gets 461)
  --codec NAME       h264 (default) or h265
  --shared           one media for every client, as a camera serves one encoder to
                     every viewer: a client that joins pauses the others' streams
                     for a few seconds while the media is set up for it
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--auth", action="append", default=[])
    ap.add_argument("--mount", default="/test")
    ap.add_argument("--size", default="320x240")
    ap.add_argument("--fps", default="15")
    ap.add_argument("--resize-after", type=float, default=0)
    ap.add_argument("--resize", default="")
    ap.add_argument("--udp-only", action="store_true")
    ap.add_argument("--codec", choices=("h264", "h265"), default="h264")
    ap.add_argument("--shared", action="store_true")
    args = ap.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    num, _, den = args.fps.partition("/")
    num, den = int(num), int(den or 1)
    # A key frame every second, or every frame when they come slower than that.
    key_interval = max(1, num // den)
    if args.codec == "h265":
        encoder = f"x265enc tune=zerolatency speed-preset=ultrafast key-int-max={key_interval} ! rtph265pay"
    else:
        encoder = (f"x264enc tune=zerolatency speed-preset=ultrafast key-int-max={key_interval} "
                   "! rtph264pay")

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(
        "( videotestsrc is-live=true pattern=ball "
        f"! video/x-raw,width={width},height={height},framerate={num}/{den} "
        f"! videoscale ! capsfilter name=size caps=video/x-raw,width={width},height={height} "
        f"! {encoder} name=pay0 pt=96 config-interval=1 )"
    )
    # By default each client gets a pipeline of its own. A media shared between clients
    # is torn down by the last one to leave while the next one sets it up again, and when
    # tests come and go quickly the server aborts in gst_rtsp_media_get_rates: only the
    # tests of a camera's pauses ask for it.
    factory.set_shared(args.shared)
    if args.udp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP)
    if args.resize_after > 0 and args.resize:
        new_width, new_height = (int(v) for v in args.resize.split("x"))

        # The camera's settings are its own, not a viewer's: the change comes S seconds
        # after its first stream began, for every stream then running, and a viewer that
        # comes later (a restarted reader) gets the new size at once.
        change_at = []

        def resize_later(_factory, media):
            size = media.get_element().get_by_name("size")

            def resize():
                # Square pixels, as a camera's own sizes have: the scaler would keep
                # the old shape with pixels of another aspect.
                size.set_property("caps", Gst.Caps.from_string(
                    f"video/x-raw,width={new_width},height={new_height},pixel-aspect-ratio=1/1"))
                return False

            now = GLib.get_monotonic_time() / 1e6
            if not change_at:
                change_at.append(now + args.resize_after)

                def told():
                    print("RESIZED", flush=True)
                    return False

                GLib.timeout_add(int(args.resize_after * 1000), told)
            wait = change_at[0] - now
            if wait <= 0:
                resize()
            else:
                GLib.timeout_add(int(wait * 1000), resize)

        factory.connect("media-configure", resize_later)

    if args.auth:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        for pair in args.auth:
            user, _, password = pair.partition(":")
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_role_from_structure(
            Gst.Structure.new_from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
            )
        )
        factory.set_permissions(permissions)

    server.get_mount_points().add_factory(args.mount, factory)
    if server.attach(None) == 0:
        print("FAILED to attach the RTSP server", file=sys.stderr, flush=True)
        return 1

    loop = GLib.MainLoop()
    # End with the test that started us: when our stdin closes, stop.
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_HUP | GLib.IO_IN | GLib.IO_ERR,
                      lambda *_: (loop.quit(), False)[1])
    print(f"READY rtsp://127.0.0.1:{server.get_bound_port()}{args.mount}", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
