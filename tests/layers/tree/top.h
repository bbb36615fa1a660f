// A root file other than the public header.
#pragma once
