// The fixture's public header.
#pragma once
