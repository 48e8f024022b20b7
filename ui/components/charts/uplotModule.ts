// The chart library and its stylesheet, loaded together when the first chart is drawn. The
// language check runs first: modules run in the order they are imported.
import "./chartLocale";
import "uplot/dist/uPlot.min.css";

export { default } from "uplot";
