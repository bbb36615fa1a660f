// The shared library is made of the layer archives (ztkdm_runtime up to
// ztkdm_api), linked whole; its exports are selected by exports.txt. This
// file only gives the target a source of its own.
