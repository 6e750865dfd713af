#pragma once

// The link between connections and their client library is engine-neutral; this header stays
// for the code that names it by its old place.

#include "platform/db/DriverLink.h"
