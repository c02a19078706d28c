"""Market-data base package."""
