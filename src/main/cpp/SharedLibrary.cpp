// The shared library is bp_core linked whole; its exports are selected by
// exports.txt. This file only gives the target a source of its own.
