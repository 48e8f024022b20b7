import type uPlot from "uplot";

// The look every chart shares: the theme's colours read from its CSS variables, one font, and
// axes with their units. Charts are drawn on a canvas, which cannot use the variables itself.

export const CHART_FONT = "11px Inter, sans-serif";

/** A colour of the theme, or `fallback` where the variable is not set (tests, a bare page). */
export function themeColour(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value === "" ? fallback : value;
}

/** The colour at 60 % opacity where it is a plain six-digit hex colour, else as it is. */
export function translucent(colour: string): string {
  return /^#[0-9a-f]{6}$/i.test(colour) ? `${colour}99` : colour;
}

export interface ChartColours {
  text: string;
  grid: string;
  background: string;
}

export function chartColours(): ChartColours {
  return {
    text: themeColour("--text-secondary", "#9090a0"),
    grid: themeColour("--border-dim", "#ffffff1a"),
    background: themeColour("--bg-surface", "#13131a"),
  };
}

/** An axis in the theme; `label` names the quantity and its unit ("首token (ms)"). */
export function themedAxis(
  colours: ChartColours,
  options: { label?: string; hasGrid?: boolean; size?: number } & Partial<uPlot.Axis> = {},
): uPlot.Axis {
  const { label, hasGrid = true, ...rest } = options;
  return {
    stroke: colours.text,
    font: CHART_FONT,
    labelFont: CHART_FONT,
    ...(label !== undefined ? { label } : {}),
    grid: hasGrid ? { stroke: colours.grid, width: 1 } : { show: false },
    ticks: { stroke: colours.grid },
    ...rest,
  };
}

/**
 * The chart as a picture: its canvas on the theme's background (the canvas itself is
 * transparent, and its light labels would vanish on a white page). Base64 of the PNG's bytes.
 */
export function chartPngBase64(chart: uPlot, colours: ChartColours = chartColours()): string {
  const source = chart.ctx.canvas;
  const picture = document.createElement("canvas");
  picture.width = source.width;
  picture.height = source.height;
  const context = picture.getContext("2d");
  if (context !== null) {
    context.fillStyle = colours.background;
    context.fillRect(0, 0, picture.width, picture.height);
    context.drawImage(source, 0, 0);
  }
  const url = picture.toDataURL("image/png");
  return url.slice(url.indexOf(",") + 1);
}
