// The card's key containers (filled in with the container commands).
#pragma once

namespace fpgasim {

struct ContainerStore {};

}  // namespace fpgasim
