#pragma once
// The demo image: a synthetic flash image that looks like a real one and
// holds nothing taken from any phone. It is built with the document's and the
// chunks' own code, so that it is exactly what the program itself would write,
// and it is the same, byte for byte, every time.

#include "base/result.h"

class CkelNokiaFlash;

// Replaces the contents of doc by the demo image: a 1 MiB MCU part of
// pseudo-random bytes, a 1 MiB KEL area with a chunk of every kind of the
// registry (ChunkKinds()), one other chunk and the end record, and every
// checksum valid. The document keeps no path; saving it writes the image.
// Fails, with the cause, when it cannot be built.
base::Result BuildDemoImage(CkelNokiaFlash& doc);
