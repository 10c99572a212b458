// The translation unit that builds the module code's precompiled header.
