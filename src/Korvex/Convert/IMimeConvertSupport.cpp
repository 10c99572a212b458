/*
 * Defines the conversion support interface's virtual destructor out of line.
 */
#include "Convert/IMimeConvertSupport.h"

IMimeConvertSupport::~IMimeConvertSupport() = default;
