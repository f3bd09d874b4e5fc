// The settings store begins here.
