#pragma once
#include <cstdint>
#include <openssl/evp.h>
#include <runtime/wipe.h>
#include "crypto/hash.h"
#include <channel/transport.h>
#include "sdf.h"
