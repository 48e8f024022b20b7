// How long `findBy…` and `waitFor` wait for what they look for. The suite runs its files in
// parallel workers, and on a loaded machine a view of a hundred rounds can take longer than the
// library's one second to render; a condition that is never met still fails, only later.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 5000 });
