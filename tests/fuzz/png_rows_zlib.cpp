// Our PNG row reader as the win32 build makes it, on zlib's inflate and
// CRC, under names of its own, so that the decode target can hold it
// against the native one on ISA-L: the two programs read the PNGs most
// files are with these two.
#define SCRIVELLE_PNG_ZLIB 1
#define DecodePngRows DecodePngRowsOnZlib
#define PngRowsTakes PngRowsTakesOnZlib
#define UnfilterPngRow UnfilterPngRowOnZlib
#include "pictures/png_rows.cpp"
