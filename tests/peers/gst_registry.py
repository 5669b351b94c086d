# Builds GStreamer's plugin registry at GST_REGISTRY once, before the tests that start
# RTSP peers: the first scan of the plugins takes seconds on a quiet machine and tens of
# seconds with every core busy, which no peer's start should wait for, nor several at once.
import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)
