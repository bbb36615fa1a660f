/* The mark of the provider's exported functions. On Linux they have default
 * visibility (everything else is hidden) and exports.txt lists them; the
 * Windows build exports the same list through its module-definition file.
 * The header also compiles as C. */
#ifndef BP_PLATFORM_BPEXPORT_H
#define BP_PLATFORM_BPEXPORT_H

#ifdef _WIN32
#define BP_API
#else
#define BP_API __attribute__((visibility("default")))
#endif

#endif /* BP_PLATFORM_BPEXPORT_H */
