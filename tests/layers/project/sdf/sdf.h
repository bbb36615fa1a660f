// The fixture's SDF interface header.
#pragma once
