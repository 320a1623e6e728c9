// The translation unit that compiles the project's common headers (commonheaders.h) once.
