import texts from '../../../resources/error-texts.json';

// The display texts of the native error type, shared with the C++ sources. For the variants that
// carry a value the text is the fixed part in front of it.
export const NATIVE_ERRORS: Readonly<Record<keyof typeof texts, string>> = texts;
