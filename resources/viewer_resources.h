#pragma once
// The viewer's pictures under ":/buttons/", ":/bitmaps/" and ":/icons/". A static library's
// resources exist only once registered: every place that loads one calls this first. Calling it
// again changes nothing.
void InitViewerResources();
