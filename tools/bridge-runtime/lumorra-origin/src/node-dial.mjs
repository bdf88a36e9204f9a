// Stand-in of the origin module the runtime's self-check imports.
export const standIn = true;
