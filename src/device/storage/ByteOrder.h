#pragma once

// The device layer reads and writes its fixed-layout records with the platform's byte
// helpers; this brings them into the device namespace.

#include "platform/ByteOrder.h"

namespace vorlane::device {

using platform::HasText;
using platform::LoadBe;
using platform::LoadBe16;
using platform::LoadBe32;
using platform::LoadLe16;
using platform::LoadLe32;
using platform::LoadLe64;
using platform::StoreBe;
using platform::StoreBe32;
using platform::StoreLe16;
using platform::StoreLe32;
using platform::StoreLe64;
using platform::StoreText;

}  // namespace vorlane::device
